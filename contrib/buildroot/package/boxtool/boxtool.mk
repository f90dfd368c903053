################################################################################
#
# boxtool
#
################################################################################

# An example: point BOXTOOL_SITE at a release archive, or keep the local
# checkout (this file lives in contrib/buildroot/package/boxtool of it).
BOXTOOL_VERSION = 1.0
BOXTOOL_SITE = $(BOXTOOL_PKGDIR)/../../../..
BOXTOOL_SITE_METHOD = local

# cmake-package passes the toolchain file, the build type, the target's
# flags, -DBUILD_TESTING=OFF and DESTDIR=$(TARGET_DIR) at install: nothing
# more is needed. The install puts the programs in /usr/sbin, the manual
# pages in /usr/share/man/man8 and the start-up script in
# /etc/init.d/S50boxtool.
ifeq ($(BR2_PACKAGE_BOXTOOL_STATIC),y)
BOXTOOL_CONF_OPTS += -DBOX_STATIC=ON
else
BOXTOOL_CONF_OPTS += -DBOX_STATIC=OFF
endif

$(eval $(cmake-package))

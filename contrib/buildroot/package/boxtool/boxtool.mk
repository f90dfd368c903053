################################################################################
#
# boxtool
#
################################################################################

BOXTOOL_VERSION = 1.0
ifneq ($(BR2_EXTERNAL_BOXTOOL_PATH),)
# As the external tree of a checkout (contrib/buildroot): that checkout.
BOXTOOL_SITE = $(BR2_EXTERNAL_BOXTOOL_PATH)/../..
BOXTOOL_SITE_METHOD = local
endif
# Copied into Buildroot's package/: the checkout named in local.mk
# (BOXTOOL_OVERRIDE_SRCDIR = /path/to/checkout). No release archive is
# published yet; once one is, BOXTOOL_SITE names its folder and
# boxtool.hash its hash.
# A checkout's own build folders stay out of the copy Buildroot builds.
BOXTOOL_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude '/build*'

# The licence fields wait for the project owner's licence file:
# BOXTOOL_LICENSE =
# BOXTOOL_LICENSE_FILES =

# cmake-package passes the toolchain file, the build type, the target's
# flags (-static among them under BR2_STATIC_LIBS) and -DBUILD_TESTING=OFF.
# The init script is installed below, only for an init system that runs it.
BOXTOOL_CONF_OPTS = -DBOX_INSTALL_INIT=OFF

ifeq ($(BR2_STATIC_LIBS),y)
BOXTOOL_CONF_OPTS += -DBOX_STATIC=ON
else
BOXTOOL_CONF_OPTS += -DBOX_STATIC=OFF
endif

# The build writes boxtool's installed path into the script.
define BOXTOOL_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(BOXTOOL_BUILDDIR)/init/S50boxtool \
		$(TARGET_DIR)/etc/init.d/S50boxtool
endef

$(eval $(cmake-package))

include $(sort $(wildcard $(BR2_EXTERNAL_BOXTOOL_PATH)/package/*/*.mk))

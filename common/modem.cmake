# Modems both the gateway and libvadrin.so reach: connection section names,
# serial devices of modem names, the hard reset over an AT exchange, and a
# thread's modem and dial-up connection taken through libvadrin.so.
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/modem_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modem_reset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wap_dial_up.cpp
)

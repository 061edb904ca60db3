# Test sources compiled on their own rather than in their test binary's
# unity batches (ZINT_UNITY_BUILD): each defines a file-local name (a
# static function, a constant, a name in an anonymous namespace) that
# another source of the same binary defines too. Pairs of target and
# source, the source relative to the top folder. A new clash shows as a
# "redefinition" error in a Unity/unity_N_cxx.cxx file: add the source
# named in it here, or move the helper both define into a test header.
set(zint_unity_apart
  orvikr_test            programs/orvikr/program_test.cpp
  relay_mms_test         relay/mms/message_types_test.cpp
  common_text_test       common/text/long_message_split_test.cpp
  common_runtime_test    common/runtime/http_response_test.cpp
  relay_http_test        relay/net/http_client_test.cpp
  relay_mail_net_test    relay/net/dns_mx_test.cpp
  relay_mail_net_test    relay/net/smtp_client_test.cpp
  gw_wap_test            gateway/wap/oma_documents_test.cpp
  relay_delivery_test    relay/delivery/push_passes_test.cpp
  gw_smpplink_test       gateway/links/smpp/smpp_async_queue_test.cpp
  gw_smpplink_test       gateway/links/smpp/smpp_send_loops_test.cpp
)

function(zint_unity_keep_apart)
  set(pairs ${zint_unity_apart})
  while(pairs)
    list(POP_FRONT pairs target source)
    if(TARGET ${target})
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${source}
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endwhile()
endfunction()
zint_unity_keep_apart()

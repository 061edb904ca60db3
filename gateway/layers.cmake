# The layer check of the gateway's rooms. Each room may include its own
# headers and those of the rooms its library links (directly or through
# them); gateway_layers writes that table from the link lists and fails the
# build when a source or test of a room includes any other gateway header.
get_property(gw_rooms GLOBAL PROPERTY ZINT_GATEWAY_ROOMS)

# The gateway libraries that lib links, directly or through others.
function(gw_linked_rooms lib out)
  set(seen "")
  set(todo ${lib})
  while(todo)
    list(POP_FRONT todo current)
    get_target_property(links ${current} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link ${links})
      if(link MATCHES "^gw_" AND TARGET ${link} AND NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND todo ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

set(gw_layer_table "")
foreach(room ${gw_rooms})
  string(REPLACE "/" "_" lib "gw_${room}")
  if(NOT TARGET ${lib})
    continue()
  endif()
  gw_linked_rooms(${lib} linked)
  set(allowed "")
  foreach(other ${gw_rooms})
    string(REPLACE "/" "_" other_lib "gw_${other}")
    if(other_lib IN_LIST linked)
      list(APPEND allowed ${other})
    endif()
  endforeach()
  list(JOIN allowed "," allowed_text)
  string(APPEND gw_layer_table "${room}:${allowed_text}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/gateway_layers.txt "${gw_layer_table}")

set(gw_layer_command ${CMAKE_COMMAND}
  -DLAYERS=${CMAKE_BINARY_DIR}/gateway_layers.txt
  -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}
  -P ${CMAKE_CURRENT_SOURCE_DIR}/check_layers.cmake)
add_custom_target(gateway_layers ALL COMMAND ${gw_layer_command}
  COMMENT "Checking that no gateway room includes a room above it")
add_test(NAME gateway_layers COMMAND ${gw_layer_command})

# Rooms of a program (and areas of common/): one folder per concern, each
# one static library named <prefix>_<folder> ("/" as "_"), listed lowest
# first in the folder's CMakeLists.txt. A room's library links only rooms
# listed before it (and the layers below: common, platform, libs), so a
# call upwards fails the link; zint_room_layers() adds the build step and
# test <name>_layers that refuse an #include of a room the including room's
# library does not link (see check_layers.cmake).

# zint_room(<name> <prefix> <folder>): adds the folder when it has a
# CMakeLists.txt and records it as a room of the program <name>.
function(zint_room name prefix dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    string(REPLACE "/" "_" lib "${prefix}_${dir}")
    set_property(GLOBAL APPEND PROPERTY ZINT_${name}_LIBS ${lib})
    set_property(GLOBAL APPEND PROPERTY ZINT_${name}_ROOMS ${dir})
  endif()
endfunction()

# The room libraries (of prefix) that lib links, directly or through others.
function(zint_linked_rooms prefix lib out)
  set(seen "")
  set(todo ${lib})
  while(todo)
    list(POP_FRONT todo current)
    get_target_property(links ${current} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link ${links})
      if(link MATCHES "^${prefix}_" AND TARGET ${link} AND NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND todo ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# zint_room_layers(<name> <prefix> <other folders>): called in the folder's
# CMakeLists.txt once every room is added. Writes the table of what each
# room may include (<build>/<folder>_layers.txt) from the link lists and
# adds the build step and test <folder>_layers, where <folder> is the source
# folder's name (gateway, relay, common). No file of the folder may include
# a header of the other folders (comma-separated): a program none of the
# other program's (what both use lives in common/), common none of the
# layers above it.
function(zint_room_layers name prefix other)
  get_property(rooms GLOBAL PROPERTY ZINT_${name}_ROOMS)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(table "")
  foreach(room ${rooms})
    string(REPLACE "/" "_" lib "${prefix}_${room}")
    if(NOT TARGET ${lib})
      continue()
    endif()
    zint_linked_rooms(${prefix} ${lib} linked)
    set(allowed "")
    foreach(other ${rooms})
      string(REPLACE "/" "_" other_lib "${prefix}_${other}")
      if(other_lib IN_LIST linked)
        list(APPEND allowed ${other})
      endif()
    endforeach()
    list(JOIN allowed "," allowed_text)
    string(APPEND table "${room}:${allowed_text}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/${folder}_layers.txt "${table}")

  set(command ${CMAKE_COMMAND}
    -DLAYERS=${CMAKE_BINARY_DIR}/${folder}_layers.txt
    -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}
    -DPROGRAM=${folder}
    -DOTHER=${other}
    -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
  add_custom_target(${folder}_layers ALL COMMAND ${command}
    COMMENT "Checking that no ${folder} room includes a room above it")
  add_test(NAME ${folder}_layers COMMAND ${command})
endfunction()

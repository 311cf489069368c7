# Build step of the product skin: stages the skin's text files and its drawn pictures in one
# folder, the archive's root, and zips that folder.
#   cmake -DSOURCE_DIR=<skin sources> -DFILE_LIST=<files to copy, one a line, relative to
#         SOURCE_DIR> -DSTAGE_DIR=<folder> -DARCHIVE=<zip> -DDRAW=<program> -P PackSkin.cmake
foreach(var SOURCE_DIR FILE_LIST STAGE_DIR ARCHIVE DRAW)
  if(NOT ${var})
    message(FATAL_ERROR "PackSkin.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${STAGE_DIR})
file(STRINGS ${FILE_LIST} sources)
foreach(file IN LISTS sources)
  get_filename_component(dir ${file} DIRECTORY)
  file(COPY ${SOURCE_DIR}/${file} DESTINATION ${STAGE_DIR}/${dir})
endforeach()

execute_process(COMMAND ${DRAW} ${STAGE_DIR} RESULT_VARIABLE drawn)
if(NOT drawn EQUAL 0)
  message(FATAL_ERROR "Drawing the skin's pictures failed (${drawn})")
endif()

# Entries are named relative to the stage folder; a fixed time keeps the archive the same
# from build to build.
file(GLOB_RECURSE entries RELATIVE ${STAGE_DIR} ${STAGE_DIR}/*)
list(SORT entries)
file(REMOVE ${ARCHIVE})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ARCHIVE} --format=zip "--mtime=2020-01-01 00:00:00 UTC"
          ${entries}
  WORKING_DIRECTORY ${STAGE_DIR}
  RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "Zipping the skin failed (${zipped})")
endif()

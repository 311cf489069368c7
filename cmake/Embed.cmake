# Embedding data into our executables after linking, as named ELF sections that
# src/platform/Resource.h reads at run time.
#
#   vq_embed_skin(<target> <zipfile>)
#       Stores the skin ZIP archive in the section ".vqskin" of the target's file (post-build,
#       objcopy; an unloaded, read-only section). A changed archive relinks the target. A maker
#       restamps a built installer with another skin without building or binutils:
#           vqtool pack SKIN_DIR_OR_ZIP vq_installer [OUT]
#       (tools/cmd_pack.cpp; the section is rewritten by platform::ReplaceElfSection).
#
#   vq_embed_version(<target>)
#       Stores PROJECT_VERSION (major.minor.patch.tweak, missing parts read as zero) in the section
#       ".vq.version" as four little-endian uint16 values.

find_program(VQ_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)

function(vq_embed_skin target zipfile)
  get_filename_component(zip "${zipfile}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${VQ_OBJCOPY}" --remove-section=.vqskin
            --add-section ".vqskin=${zip}"
            --set-section-flags .vqskin=noload,readonly
            "$<TARGET_FILE:${target}>"
    COMMENT "Embedding skin archive into ${target}"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${zip}")
endfunction()

function(vq_embed_version target)
  set(parts)
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(v "${PROJECT_VERSION_${part}}")
    if(v STREQUAL "")
      set(v 0)
    endif()
    if(v GREATER 65535)
      message(FATAL_ERROR "vq_embed_version: version part ${v} does not fit 16 bits")
    endif()
    math(EXPR lo "${v} % 256" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR hi "${v} / 256" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND parts "${lo}" "${hi}")
  endforeach()
  list(JOIN parts ", " bytes)
  set(src "${CMAKE_CURRENT_BINARY_DIR}/${target}_vq_version.c")
  # A used, read-only array placed in its own section: linked into the executable as is.
  file(CONFIGURE OUTPUT "${src}" CONTENT
"/* Generated: the file version of @target@. */
__attribute__((used, section(\".vq.version\"), aligned(2)))
static const unsigned char vq_file_version[8] = { @bytes@ };
" @ONLY)
  target_sources(${target} PRIVATE "${src}")
endfunction()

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
#   vq_embed_skin_sources(<target> <zipfile>)
#       Stores the product skin's text files (a ZIP archive) in the section ".vqskin.src" of
#       vqtool, from which `vqtool skin-init` writes an editable skin (tools/cmd_skin_init.cpp).
#
#   vq_embed_version(<target>)
#       Stores PROJECT_VERSION (major.minor.patch.tweak, missing parts read as zero) in the section
#       ".vq.version" as four little-endian uint16 values.

find_program(VQ_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)

# An unloaded, read-only section holding a file, added after linking.
function(vq_embed_section target section file what)
  get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${VQ_OBJCOPY}" --remove-section=${section}
            --add-section "${section}=${path}"
            --set-section-flags ${section}=noload,readonly
            "$<TARGET_FILE:${target}>"
    COMMENT "Embedding ${what} into ${target}"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${path}")
endfunction()

function(vq_embed_skin target zipfile)
  vq_embed_section(${target} .vqskin "${zipfile}" "skin archive")
endfunction()

function(vq_embed_skin_sources target zipfile)
  vq_embed_section(${target} .vqskin.src "${zipfile}" "skin sources")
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

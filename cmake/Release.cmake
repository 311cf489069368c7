# The release flavour (VQ_RELEASE, built by scripts/release).
#
# Linked in: libstdc++ and libgcc, and (cmake/Dependencies.cmake) tinyxml2, jsoncpp and libzip
# from VQ_STATIC_DEPS. Linked dynamically, and checked by scripts/check-release: glibc (no
# symbol version newer than the oldest desktop glibc we support), the GTK 3 stack, libcurl,
# OpenSSL and zlib. Symbols are stripped at link time; the skin archive and the version note are
# sections of their own and stay.
#
#   vq_shipped_executable(<target>)
#       Links one of the executables we ship as its flavour needs. It exports the telemetry
#       client's factory functions (CreateExportObj, DestroyExportObj): the development build
#       exports every symbol (ENABLE_EXPORTS), the release just these two, so the linked-in
#       libraries stay private. The release also takes the calls of arc4random and
#       arc4random_buf (glibc 2.36) from the linked-in libraries (src/platform/Arc4Random.cpp).

if(VQ_RELEASE)
  if(NOT VQ_STATIC_DEPS)
    message(FATAL_ERROR "VQ_RELEASE needs VQ_STATIC_DEPS (the prefix scripts/release builds)")
  endif()
  if(NOT VQ_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VQ_RELEASE and VQ_SANITIZE do not go together")
  endif()
  # -O2 as the development build (and Debian) optimise; GCC 12 reports false overlaps inside
  # std::string at -O3.
  set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
  add_link_options(-static-libstdc++ -static-libgcc -Wl,--as-needed -Wl,-O1 -s)
endif()

# The GLib and GTK interfaces we may use: those of the oldest desktop we support (GLib 2.72 and
# GTK 3.24 of Ubuntu 22.04). A call of anything newer is a compiler warning, so an error in CI.
add_compile_definitions(GLIB_VERSION_MIN_REQUIRED=GLIB_VERSION_2_72
                        GLIB_VERSION_MAX_ALLOWED=GLIB_VERSION_2_72
                        GDK_VERSION_MIN_REQUIRED=GDK_VERSION_3_24
                        GDK_VERSION_MAX_ALLOWED=GDK_VERSION_3_24)

function(vq_shipped_executable target)
  if(VQ_RELEASE)
    target_link_options(${target} PRIVATE
      "-Wl,--dynamic-list=${PROJECT_SOURCE_DIR}/cmake/exports.list"
      -Wl,--wrap=arc4random -Wl,--wrap=arc4random_buf)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:vq_glibc_compat>)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
                 "${PROJECT_SOURCE_DIR}/cmake/exports.list")
  else()
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  endif()
endfunction()

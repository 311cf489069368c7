# Every outside library comes from a Debian package (see scripts/packages.txt).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(tinyxml2 REQUIRED)
find_package(jsoncpp REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GDK3 REQUIRED IMPORTED_TARGET gdk-3.0)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
if(VQ_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VQ_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# easylogging++ ships as source (header + one translation unit): build it once.
find_path(EASYLOGGINGPP_INCLUDE_DIR easylogging++.h REQUIRED)
add_library(easyloggingpp STATIC ${EASYLOGGINGPP_INCLUDE_DIR}/easylogging++.cc
            ${PROJECT_SOURCE_DIR}/src/logging/LogStorage.cpp)
target_include_directories(easyloggingpp SYSTEM PUBLIC ${EASYLOGGINGPP_INCLUDE_DIR})
# Thread-safe writes; nothing is written to a default file before the logger is configured.
target_compile_definitions(easyloggingpp PUBLIC ELPP_THREAD_SAFE ELPP_NO_DEFAULT_LOG_FILE
                           ELPP_NO_CHECK_MACROS ELPP_STL_LOGGING)
target_compile_options(easyloggingpp PRIVATE -w)
target_link_libraries(easyloggingpp PUBLIC Threads::Threads)
include(Embed)

# The operating-system layer: every operating-system call lives here, one file per platform
# for each part. Included by src/ and by the Windows cross-build of the layer's tests
# (tests/platform/windows). Expects PROJECT_VERSION_* and PROJECT_DESCRIPTION.
set(TAVRIN_PLATFORM_DIR ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  set(_tavrin_os win)
else()
  set(_tavrin_os linux)
endif()
set(_tavrin_platform_sources)
foreach(part process uuid file memory runtime_dir version dynlib stacktrace notes local_time text_locale
             instance_lock)
  list(APPEND _tavrin_platform_sources ${TAVRIN_PLATFORM_DIR}/${part}_${_tavrin_os}.cpp)
endforeach()
add_library(tavrin_platform STATIC ${_tavrin_platform_sources} ${TAVRIN_PLATFORM_DIR}/local_time.cpp
                                   ${TAVRIN_PLATFORM_DIR}/instance_lock.cpp)
target_include_directories(tavrin_platform PUBLIC ${TAVRIN_PLATFORM_DIR}/..)
if(WIN32)
  target_compile_definitions(tavrin_platform PUBLIC UNICODE _UNICODE _WIN32_WINNT=0x0A00)
  target_link_libraries(tavrin_platform PRIVATE rpcrt4 dbghelp version ws2_32 advapi32 psapi ole32 oleaut32)
else()
  target_link_libraries(tavrin_platform PUBLIC Threads::Threads PRIVATE PkgConfig::UUID ${CMAKE_DL_LIBS})
endif()
# the version shown by the about dialog comes from the project's version, in one place
target_compile_definitions(tavrin_platform PRIVATE
  TAVRIN_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} TAVRIN_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  TAVRIN_VERSION_PATCH=${PROJECT_VERSION_PATCH} TAVRIN_VERSION_TWEAK=0
  TAVRIN_FILE_DESCRIPTION="${PROJECT_DESCRIPTION}")

# tavrin_version_resource(target): on Windows the executable carries the version resource
# that read_version_info reads; elsewhere the version is compiled in (above).
function(tavrin_version_resource target)
  if(WIN32)
    configure_file(${TAVRIN_PLATFORM_DIR}/../app/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  endif()
endfunction()

# What `cmake --install` lays out under the prefix:
#   lib/libtavimo.so.0, lib/libtavimos.so.0 (and their development links)
#   lib/tavimo/plugins/libkelvra.so, libmovrin.so   the plug-ins, found beside the libraries
#   include/tavimo/                                 the public headers
#   lib/cmake/Tavimo/                               find_package(Tavimo): Tavimo::tavimo(s)
#   lib/pkgconfig/tavimo.pc, tavimos.pc
#   bin/tavimo-view
# "lib" is CMAKE_INSTALL_LIBDIR (lib/<multiarch> on Debian, see TAVIMO_MULTIARCH_LIBDIR).
#
# Builds other than Debug install stripped files (`cmake --install` strips them as with
# --strip); their debug information goes beside them into lib/debug/.build-id/, where gdb
# finds it by build id (for a prefix other than /usr: set debug-file-directory PREFIX/lib/debug).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(CODE [[
    if(NOT CMAKE_INSTALL_CONFIG_NAME STREQUAL "Debug" AND NOT DEFINED CMAKE_INSTALL_DO_STRIP)
        set(CMAKE_INSTALL_DO_STRIP 1)
    endif()
]])

# Copies the debug information of a built file into lib/debug/.build-id/xx/yyyy.debug of
# the prefix, named by the file's build id, before the installed copy is stripped.
function(tavimo_install_debug_info target)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_READELF}\" -n \"$<TARGET_FILE:${target}>\"
                            OUTPUT_VARIABLE notes ERROR_QUIET)
            if(notes MATCHES \"Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)\")
                set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${CMAKE_MATCH_1}\")
                file(MAKE_DIRECTORY \"\${dir}\")
                execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug --compress-debug-sections
                                \"$<TARGET_FILE:${target}>\" \"\${dir}/\${CMAKE_MATCH_2}.debug\"
                                RESULT_VARIABLE failed)
                if(failed)
                    message(WARNING \"no separate debug information for ${target}\")
                else()
                    message(STATUS \"Installing: \${dir}/\${CMAKE_MATCH_2}.debug\")
                endif()
            endif()
        endif()
    ")
endfunction()

set(TAVIMO_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tavimo/plugins)

foreach(lib tavimo tavimos)
    if(TARGET ${lib})
        # The public headers are C++17.
        target_compile_features(${lib} INTERFACE cxx_std_17)
        install(TARGETS ${lib} EXPORT TavimoTargets
                LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
        tavimo_install_debug_info(${lib})
    endif()
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tavimo
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

foreach(plugin kelvra movrin)
    if(TARGET ${plugin})
        install(TARGETS ${plugin} LIBRARY DESTINATION ${TAVIMO_PLUGIN_INSTALL_DIR})
        tavimo_install_debug_info(${plugin})
    endif()
endforeach()

if(TARGET tavimo-view)
    install(TARGETS tavimo-view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    tavimo_install_debug_info(tavimo-view)
endif()

# The CMake package: relocatable, it finds the libraries relative to its own folder.
set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tavimo)
install(EXPORT TavimoTargets NAMESPACE Tavimo:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TavimoConfig.cmake.in
    ${PROJECT_BINARY_DIR}/TavimoConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavimoConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TavimoConfig.cmake
              ${PROJECT_BINARY_DIR}/TavimoConfigVersion.cmake
        DESTINATION ${config_dir})

# pkg-config files, relocatable too: the prefix is found from the file's own folder.
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
foreach(lib tavimo tavimos)
    set(TAVIMO_PC_LIBRARY ${lib})
    if(lib STREQUAL "tavimos")
        set(TAVIMO_PC_DESCRIPTION "Tavimo, scripting-safe build (adds cAutoDeskew)")
    else()
        set(TAVIMO_PC_DESCRIPTION "Tavimo image-viewing component library")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/tavimo.pc.in ${PROJECT_BINARY_DIR}/${lib}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The plug-in lookup (platform/win/plugin_library.cpp) knows the installed layout: the
# plug-ins in tavimo/plugins beside the libraries, and for a program in bin/ this path.
file(RELATIVE_PATH bin_to_plugins ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/tavimo/plugins)
set_source_files_properties(${PROJECT_SOURCE_DIR}/platform/win/plugin_library.cpp
    TARGET_DIRECTORY tavimo_win
    PROPERTIES COMPILE_DEFINITIONS TAVIMO_PLUGIN_DIR_FROM_BIN="${bin_to_plugins}")

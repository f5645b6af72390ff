# Helpers shared by every folder: warnings, sanitizer flags and the test registration.

# glimora_setup_target(<target>): project-wide warnings and, with GLIMORA_TSAN, the sanitizer.
function(glimora_setup_target target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(GLIMORA_TSAN)
        target_compile_options(${target} PRIVATE -fsanitize=thread -g -O1)
        target_link_options(${target} PRIVATE -fsanitize=thread)
    endif()
endfunction()

# glimora_add_test(<name> SOURCES ... [LIBS ...] [GUI | X11])
# One GoogleTest program; each test case becomes its own CTest entry. GUI programs get a
# main() that creates one QApplication on the offscreen platform; X11 programs one on the xcb
# platform of an Xvfb with openbox that each run starts for itself (window frames, placement,
# focus between windows, stacking); the others a QCoreApplication.
function(glimora_add_test name)
    cmake_parse_arguments(ARG "GUI;X11" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    glimora_setup_target(${name})
    set(platform offscreen)
    if(ARG_X11)
        target_link_libraries(${name} PRIVATE glimora_test_main_x11)
        set(platform xcb)
    elseif(ARG_GUI)
        target_link_libraries(${name} PRIVATE glimora_test_main_gui)
    else()
        target_link_libraries(${name} PRIVATE glimora_test_main_core)
    endif()
    target_link_libraries(${name} PRIVATE glimora_test_support ${ARG_LIBS})
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        NO_PRETTY_VALUES
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=${platform}" TIMEOUT 300)
endfunction()

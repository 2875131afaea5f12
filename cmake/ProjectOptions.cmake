# project_options: the language standard, warnings and Qt strictness defines that every
# target of ours links. Third-party code never sees these flags.
add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)

target_compile_options(project_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
    -Wnull-dereference -Wdouble-promotion -Wimplicit-fallthrough)

if(TARN_WARNINGS_AS_ERRORS)
    target_compile_options(project_options INTERFACE -Werror)
endif()

target_compile_definitions(project_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_FOREACH
    QT_NO_KEYWORDS
    QT_USE_QSTRINGBUILDER)

if(TARN_SANITIZERS)
    # Applied globally so that every object of the program carries the same instrumentation.
    add_compile_options(-fsanitize=${TARN_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${TARN_SANITIZERS})
endif()

# tarn_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One Qt Test executable per unit, registered with CTest and runnable without a display.
function(tarn_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    qt_add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE project_options test_support Qt6::Test ${ARG_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime"
        TIMEOUT 120)
endfunction()

# tarn_add_core_library(<name> <sources...>)
# A plain C++ library of the core: no Qt, so none of Qt's code generators run for it. Its folder's
# parent is on the include path, so users write #include "protocol/packet.h".
function(tarn_add_core_library name)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
    target_link_libraries(${name} PUBLIC project_options)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()

# tarn_forbid_widgets(<target>)
# A Qt library below the windows (Core and Network only): any Qt Widgets include, even by its
# full path <QtWidgets/...>, stops its build, and Qt Widgets among what it links, itself or
# through a library of ours, stops the configuration (checked once every target is declared).
function(tarn_forbid_widgets target)
    target_include_directories(${target} BEFORE PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/nowidgets)
    # A deferred call reads its arguments when it runs: the target's name goes in as text.
    cmake_language(EVAL CODE
        "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _tarn_refuse_linked_widgets [[${target}]])")
endfunction()

# The first Qt Widgets target that `target` links, directly or through targets of this project
# (Qt's own imported targets below Widgets never bring it); empty when none.
function(_tarn_linked_widgets target visited result)
    set(found "")
    get_target_property(direct ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS direct interface)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
        if(item MATCHES "^Qt[0-9]*::Widgets")
            set(found "${item}")
            break()
        endif()
        if(TARGET "${item}" AND NOT "${item}" IN_LIST visited)
            get_target_property(imported ${item} IMPORTED)
            if(NOT imported)
                list(APPEND visited "${item}")
                _tarn_linked_widgets("${item}" "${visited}" below)
                if(below)
                    set(found "${item} -> ${below}")
                    break()
                endif()
            endif()
        endif()
    endforeach()
    set(${result} "${found}" PARENT_SCOPE)
endfunction()

function(_tarn_refuse_linked_widgets target)
    _tarn_linked_widgets(${target} "${target}" widgets)
    if(widgets)
        message(FATAL_ERROR "${target} is below the windows: it must not link Qt Widgets (${target} -> ${widgets})")
    endif()
endfunction()

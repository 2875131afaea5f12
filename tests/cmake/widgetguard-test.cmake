# cmake -DWORK_DIR=... -DGENERATOR=... -DCXX=... -DQT_DIR=... -DTARN_CMAKE_DIR=... -P widgetguard-test.cmake
# The widget guard on the project in widgetguard/: a clean library builds; one that includes
# a Qt Widgets header fails its build, and one that links Qt Widgets (itself or through
# another library) fails its configuration, each with the guard's words.
set(source ${CMAKE_CURRENT_LIST_DIR}/widgetguard)
set(failures "")

function(run_case name expected)
    set(build ${WORK_DIR}/${name})
    file(REMOVE_RECURSE ${build})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
            -DQt6_DIR=${QT_DIR} -DTARN_CMAKE_DIR=${TARN_CMAKE_DIR} -DGUARD_CASE=${name}
        RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(built 1)
    if(configured EQUAL 0)
        execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
            RESULT_VARIABLE built OUTPUT_VARIABLE output ERROR_VARIABLE output)
    endif()
    if(expected STREQUAL "builds")
        set(ok FALSE)
        if(configured EQUAL 0 AND built EQUAL 0)
            set(ok TRUE)
        endif()
    elseif(expected STREQUAL "build-fails")
        set(ok FALSE)
        if(configured EQUAL 0 AND NOT built EQUAL 0 AND output MATCHES "below the windows: it must not include Qt Widgets")
            set(ok TRUE)
        endif()
    else()
        set(ok FALSE)
        if(NOT configured EQUAL 0 AND output MATCHES "below is below the windows: it must not link Qt Widgets")
            set(ok TRUE)
        endif()
    endif()
    if(ok)
        message(STATUS "${name}: ${expected}")
    else()
        message(STATUS "${name}: expected ${expected}, got configure ${configured}, build ${built}:\n${output}")
        set(failures "${failures} ${name}" PARENT_SCOPE)
    endif()
endfunction()

run_case(clean builds)
run_case(includes build-fails)
run_case(links configure-fails)
run_case(links-through configure-fails)

if(failures)
    message(FATAL_ERROR "the widget guard let through:${failures}")
endif()

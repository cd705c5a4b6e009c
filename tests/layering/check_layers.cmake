# Fails when a folder of the program includes a header of a folder above it.
# The folders from the bottom up: platform, foundation, capture, encode,
# stream, ui, app. A folder may include its own headers and those of the
# folders below it.
# Usage: cmake -DSOURCE_DIR=<repository> -P check_layers.cmake
set(layers platform foundation capture encode stream ui app)

set(violations "")
list(LENGTH layers layer_count)
math(EXPR last "${layer_count} - 1")
foreach(rank RANGE ${last})
    list(GET layers ${rank} folder)
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(source ${sources})
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
        foreach(line ${includes})
            string(REGEX REPLACE "^[^\"]*\"([^\"/]+)/.*$" "\\1" included "${line}")
            list(FIND layers "${included}" included_rank)
            if(included_rank GREATER rank)
                file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
                string(STRIP "${line}" line)
                list(APPEND violations "${relative}: ${line}")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "A lower folder includes a higher one:\n  ${text}")
endif()
message(STATUS "Every folder includes only its own headers and those below it.")

# cmake -DSOURCE_DIR=... -DRUN_DIR=... -P fill_run_dir.cmake
#
# config/ and station/: a file is copied only when the run directory lacks it,
# so settings and logos saved there survive every rebuild.
# img/: artwork follows the repository (copied when it differs).
foreach(sub config station)
    file(MAKE_DIRECTORY ${RUN_DIR}/${sub})
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/${sub} ${SOURCE_DIR}/${sub}/*)
    foreach(f ${files})
        get_filename_component(name ${f} NAME)
        if(name STREQUAL ".gitkeep")
            continue()
        endif()
        if(NOT EXISTS ${RUN_DIR}/${sub}/${f})
            get_filename_component(dir ${RUN_DIR}/${sub}/${f} DIRECTORY)
            file(MAKE_DIRECTORY ${dir})
            file(COPY_FILE ${SOURCE_DIR}/${sub}/${f} ${RUN_DIR}/${sub}/${f})
        endif()
    endforeach()
endforeach()

file(MAKE_DIRECTORY ${RUN_DIR}/img)
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/img ${SOURCE_DIR}/img/*)
foreach(f ${files})
    get_filename_component(name ${f} NAME)
    if(name STREQUAL ".gitkeep")
        continue()
    endif()
    get_filename_component(dir ${RUN_DIR}/img/${f} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(COPY_FILE ${SOURCE_DIR}/img/${f} ${RUN_DIR}/img/${f} ONLY_IF_DIFFERENT)
endforeach()

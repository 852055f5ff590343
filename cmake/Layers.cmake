# The layers of docs/architecture.md, enforced by the build: a library's
# sources find by their includes only the project folders its layer may
# include (its own among them). Each library gets a view of the source tree,
# a folder of symbolic links to those folders, as its include path; an
# include of any other folder (one above it, or a neighbour on its own
# floor) names a file the compiler cannot find, and the build fails there.

# qelvo_layer(TARGET FOLDER...): TARGET sees the named folders.
function(qelvo_layer target)
  set(view "${CMAKE_BINARY_DIR}/layers/${target}")
  foreach(folder ${ARGN})
    if(NOT IS_DIRECTORY "${CMAKE_SOURCE_DIR}/${folder}")
      message(FATAL_ERROR "qelvo_layer(${target}): no folder ${folder}")
    endif()
    set(link "${view}/${folder}")
    get_filename_component(parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    if(NOT IS_SYMLINK "${link}")
      file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${link}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE "${view}")
endfunction()

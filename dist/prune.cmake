# cmake -DDIR=DIR -DLIST=FILE -P prune.cmake: removes every file below DIR
# that FILE (one path a line) does not name, so that outputs of an earlier
# build (a renamed image, a dropped sound) never reach a package made from
# DIR. Directories left empty go too.
file(STRINGS ${LIST} keep)
file(GLOB_RECURSE present LIST_DIRECTORIES false ${DIR}/*)
foreach(f ${present})
  list(FIND keep ${f} at)
  if(at EQUAL -1)
    message(STATUS "removing ${f}: no rule of the build makes it")
    file(REMOVE ${f})
  endif()
endforeach()
file(GLOB_RECURSE dirs LIST_DIRECTORIES true ${DIR}/*)
list(SORT dirs ORDER DESCENDING)
foreach(d ${dirs})
  if(IS_DIRECTORY ${d})
    file(GLOB inside ${d}/*)
    if(NOT inside)
      file(REMOVE_RECURSE ${d})
    endif()
  endif()
endforeach()

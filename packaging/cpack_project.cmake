# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE), after CPackConfig.cmake.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# Debian's files (the changelog, the lintian override) are a component a plain install leaves
# out; the package takes it beside everything else.
list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_QUORV_BINARY_DIR}" "Debian files" debian /)

# The dependencies, from the libraries the programs link. Worked out here rather than by CPack's
# own run of dpkg-shlibdeps, which puts a libc6 of its own beside any given: the packed
# relocations' C library (GLIBC_ABI_DT_RELR is a version the symbols do not show) is merged
# into the computed libc6, so the package names it once.
find_program(QUORV_SHLIBDEPS dpkg-shlibdeps)
if(NOT QUORV_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps is not installed (package dpkg-dev): it works out the package's dependencies")
endif()
set(shlibdeps_dir "${CPACK_QUORV_BINARY_DIR}/packaging/shlibdeps")
file(REMOVE_RECURSE "${shlibdeps_dir}")
file(MAKE_DIRECTORY "${shlibdeps_dir}/debian")
file(WRITE "${shlibdeps_dir}/debian/control" "")  # dpkg-shlibdeps insists on one
execute_process(COMMAND "${QUORV_SHLIBDEPS}" -O ${CPACK_QUORV_PROGRAMS}
                WORKING_DIRECTORY "${shlibdeps_dir}"
                OUTPUT_VARIABLE shlibdeps_output ERROR_VARIABLE shlibdeps_error RESULT_VARIABLE shlibdeps_result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${shlibdeps_dir}")
if(NOT shlibdeps_result EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${shlibdeps_error}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" computed "${shlibdeps_output}")
string(REPLACE ", " ";" computed "${computed}")
set(depends)
set(libc_named FALSE)
foreach(dependency IN LISTS computed)
  if(dependency MATCHES "^libc6( \\(>= ([^)]+)\\))?$")
    set(libc_named TRUE)
    if(CPACK_QUORV_MINIMUM_LIBC AND (NOT CMAKE_MATCH_2 OR CMAKE_MATCH_2 VERSION_LESS CPACK_QUORV_MINIMUM_LIBC))
      set(dependency "libc6 (>= ${CPACK_QUORV_MINIMUM_LIBC})")
    endif()
  endif()
  list(APPEND depends "${dependency}")
endforeach()
if(NOT libc_named AND CPACK_QUORV_MINIMUM_LIBC)
  list(PREPEND depends "libc6 (>= ${CPACK_QUORV_MINIMUM_LIBC})")
endif()
# A library the programs load themselves (dlopen) is named by the package its shlibs file gives
# for that run-time name ("libncursesw 6 libncursesw6 (>= ...)").
foreach(soname IN LISTS CPACK_QUORV_LOADED_LIBRARIES)
  if(NOT soname MATCHES "^lib(.+)\\.so\\.([0-9]+)$")
    message(FATAL_ERROR "not a library's run-time name: ${soname}")
  endif()
  set(shlibs_key "lib${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
  file(GLOB shlibs_files /var/lib/dpkg/info/*.shlibs)
  set(loaded_dependency "")
  foreach(shlibs_file IN LISTS shlibs_files)
    file(STRINGS "${shlibs_file}" lines REGEX "^${shlibs_key}")
    if(lines)
      list(GET lines 0 line)
      string(LENGTH "${shlibs_key}" key_length)
      string(SUBSTRING "${line}" ${key_length} -1 loaded_dependency)
      break()
    endif()
  endforeach()
  if(NOT loaded_dependency)
    message(FATAL_ERROR "no installed package gives ${soname} (its shlibs file names none)")
  endif()
  string(REGEX MATCH "^[^ ]+" loaded_package "${loaded_dependency}")
  if(NOT depends MATCHES "(^|;)${loaded_package}( |;|$)")
    list(APPEND depends "${loaded_dependency}")
  endif()
endforeach()
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

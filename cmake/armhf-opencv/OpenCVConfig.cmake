# OpenCV for the armhf cross-build: imported targets of the requested modules from the sysroot that
# scripts/test-armhf unpacks (Debian's own armhf config wants the files of every OpenCV module).
set(OpenCV_VERSION 4.6.0)
set(_kestrix_cv_libs "${KESTRIX_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf")
set(OpenCV_INCLUDE_DIRS "${KESTRIX_ARMHF_SYSROOT}/usr/include/opencv4"
                        "${KESTRIX_ARMHF_SYSROOT}/usr/include/arm-linux-gnueabihf/opencv4")
set(OpenCV_LIBS)
set(OpenCV_FOUND TRUE)
foreach(_kestrix_cv_module IN LISTS OpenCV_FIND_COMPONENTS)
  set(_kestrix_cv_target opencv_${_kestrix_cv_module})
  set(_kestrix_cv_file "${_kestrix_cv_libs}/libopencv_${_kestrix_cv_module}.so.406")
  set(_kestrix_cv_header "${KESTRIX_ARMHF_SYSROOT}/usr/include/opencv4/opencv2/${_kestrix_cv_module}.hpp")
  if(NOT EXISTS "${_kestrix_cv_file}" OR NOT EXISTS "${_kestrix_cv_header}")
    set(OpenCV_FOUND FALSE)
    set(OpenCV_NOT_FOUND_MESSAGE "OpenCV module ${_kestrix_cv_module} is not in ${KESTRIX_ARMHF_SYSROOT}")
    break()
  endif()
  if(NOT TARGET ${_kestrix_cv_target})
    add_library(${_kestrix_cv_target} SHARED IMPORTED)
    set_target_properties(${_kestrix_cv_target} PROPERTIES
      IMPORTED_LOCATION "${_kestrix_cv_file}"
      INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIRS}")
  endif()
  list(APPEND OpenCV_LIBS ${_kestrix_cv_target})
endforeach()

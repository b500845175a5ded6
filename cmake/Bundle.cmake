# The application bundle is a directory assembled in the build tree.
set(VELTRANO_BUNDLE_DIR "${CMAKE_BINARY_DIR}/Veltrano.app")
set(VELTRANO_BUNDLE_MACOS "${VELTRANO_BUNDLE_DIR}/Contents/MacOS")
set(VELTRANO_BUNDLE_RESOURCES "${VELTRANO_BUNDLE_DIR}/Contents/Resources")
set(VELTRANO_BUNDLE_HELPERS "${VELTRANO_BUNDLE_DIR}/Contents/Helpers")
file(MAKE_DIRECTORY "${VELTRANO_BUNDLE_MACOS}" "${VELTRANO_BUNDLE_RESOURCES}" "${VELTRANO_BUNDLE_HELPERS}")

# An executable that lives in Veltrano.app/Contents/MacOS.
function(veltrano_bundle_executable target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VELTRANO_BUNDLE_MACOS}")
endfunction()

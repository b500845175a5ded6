# Packs the bridge package into an npm-style archive (every file under "package/") that is the
# same byte for byte on every build: files in name order, fixed time stamp, owner and modes, and
# gzip without a name or time of its own.
#
#   cmake -DSOURCE=<package folder> -DSTAGING=<scratch folder> -DOUTPUT=<file.tgz> -DFILES="a|b" -P pack.cmake
foreach(variable SOURCE STAGING OUTPUT FILES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "pack.cmake needs -D${variable}=...")
  endif()
endforeach()

find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)

string(REPLACE "|" ";" FILES "${FILES}")
file(REMOVE_RECURSE "${STAGING}")
file(MAKE_DIRECTORY "${STAGING}/package")
foreach(name IN LISTS FILES)
  file(COPY_FILE "${SOURCE}/${name}" "${STAGING}/package/${name}")
endforeach()

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
execute_process(
  COMMAND "${TAR}" --create --format=ustar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner
          "--mode=u=rwX,go=rX" --directory "${STAGING}" package
  COMMAND "${GZIP}" -n -9
  OUTPUT_FILE "${OUTPUT}.partial"
  RESULTS_VARIABLE results)
foreach(result IN LISTS results)
  if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.partial")
    message(FATAL_ERROR "packing ${OUTPUT} failed: ${results}")
  endif()
endforeach()
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")

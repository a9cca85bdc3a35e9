# The build trees the main job and the test command configure, every option of the project set
# explicitly in each (sourced, not run): a tree keeps the cached value of any option its
# configure line leaves out, whatever configured it last, so the test command's tree must not
# inherit the main job's KW_BUILD_TESTS=OFF in the same build/ directory.
# The caller adds -DKW_PJPROJECT_PREFIX.
kw_options() {
  local tests=$1 python=$2 gstreamer=$3 mediastreamer=$4 sanitize=$5 sanitize_thread=$6
  echo "-DKW_BUILD_TESTS=$tests -DKW_BUILD_PROGRAMS=ON -DKW_BUILD_PYTHON=$python" \
    "-DKW_BUILD_GSTREAMER=$gstreamer -DKW_BUILD_MEDIASTREAMER=$mediastreamer" \
    "-DKW_SANITIZE=$sanitize -DKW_SANITIZE_THREAD=$sanitize_thread" \
    "-DKW_BUILD_FUZZ=OFF -DKW_BUILD_BENCH=OFF -DKW_FFT_WISDOM=ON"
}
# The main job: the programs only, optimised.
main_job_tree_options=(-DCMAKE_BUILD_TYPE=Release $(kw_options OFF OFF OFF OFF OFF OFF))
# The test command's normal tree: every test, the Python module, the GStreamer and mediastreamer2
# plug-ins, with Debian's Python (a python3 earlier on PATH may not see Debian's numpy and pytest).
test_tree_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo $(kw_options ON ON ON ON OFF OFF)
  -DPython_EXECUTABLE=/usr/bin/python3)
asan_tree_options=(-DCMAKE_BUILD_TYPE=Debug $(kw_options ON OFF OFF OFF ON OFF))
tsan_tree_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo $(kw_options ON OFF OFF OFF OFF ON))

# The fuzz targets and the library whose parser each one feeds, shared by
# the libFuzzer build (fuzz/CMakeLists.txt: fuzz_<target>) and the corpus
# replay of the normal build (fuzz/replay/: replay_<target>, the test
# FuzzCorpus.<target>).  A new target is fuzz/fuzz_<target>.cpp, one word
# in this list with its library below, and a folder fuzz/corpus/<target>/
# holding a few small seed inputs (scripts/fuzz runs every folder there).
set(VIREO_FUZZ_TARGETS config request atfile snpp script pipeframe)
set(VIREO_FUZZ_LIBRARY_config vireo_common)         # page.ini
set(VIREO_FUZZ_LIBRARY_request vireo_server)        # pipe requests
set(VIREO_FUZZ_LIBRARY_atfile vireo_queue)          # at.dat
set(VIREO_FUZZ_LIBRARY_snpp vireo_snppgateway)      # SNPP sessions
set(VIREO_FUZZ_LIBRARY_script vireo_engine)         # script files
set(VIREO_FUZZ_LIBRARY_pipeframe vireo_platform)    # remote pipe messages

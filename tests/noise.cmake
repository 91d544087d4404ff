# Noise model: the library's own generator, a host that brings its own
# rangau_, and the internal set-up contract the conversion relies on.
mirvo_add_gtest(noise_test noise_test.cpp)

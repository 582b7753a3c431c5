// SPDX-License-Identifier: MIT
// Loaded and unloaded between throws by bench_Exception: an unload makes the
// call-stack reader forget the frames it has read.

extern "C" __attribute__((visibility("default"))) int UnloadStub()
{
    return 0;
}

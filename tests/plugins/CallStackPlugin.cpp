// SPDX-License-Identifier: MIT
// Loaded by CallStack_test after the first call stack was read: its frames
// lie in an object that the reader did not see at its start.

extern "C" __attribute__((visibility("default"), noinline)) void CallStackPluginCall(void (*callback)(void*),
                                                                                     void* data)
{
    callback(data);
    __asm__ volatile("");  // keeps the call from becoming a tail call
}

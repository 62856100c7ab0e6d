#pragma once
// The process's heap, shared by its threads.

namespace refresh {

// glibc gives threads heaps of their own, up to eight per core. The walk's
// threads are new with every refresh and make the Rows the window's thread
// keeps and later frees: with a heap each, the memory one refresh frees is
// seldom what the next refresh's threads allocate from, and the process
// grows by part of a list with every refresh. Two heaps keep it to one
// list's worth. Called before any thread starts.
void ShareTheProcessHeap();

} // namespace refresh

#pragma once

namespace qorvex::test {

// While an object of this type lives, every operator new on the thread that
// made it throws std::bad_alloc: a handler that runs out of memory, on
// demand. Nothing else of the test may allocate on that thread meanwhile.
class FailAllocationsOnThisThread {
public:
    FailAllocationsOnThisThread();
    ~FailAllocationsOnThisThread();
    FailAllocationsOnThisThread(const FailAllocationsOnThisThread&) = delete;
    FailAllocationsOnThisThread& operator=(const FailAllocationsOnThisThread&) = delete;
};

}  // namespace qorvex::test

// The test executable's own operator new: malloc, unless the calling thread
// has asked for its allocations to fail.
#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace qorvex::test {
namespace {

thread_local bool tFailAllocations = false;

}  // namespace

FailAllocationsOnThisThread::FailAllocationsOnThisThread() { tFailAllocations = true; }
FailAllocationsOnThisThread::~FailAllocationsOnThisThread() { tFailAllocations = false; }

}  // namespace qorvex::test

void* operator new(std::size_t size) {
    if (qorvex::test::tFailAllocations) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

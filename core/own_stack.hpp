#ifndef KURABE_CORE_OWN_STACK_HPP
#define KURABE_CORE_OWN_STACK_HPP

// Runs a body on a thread of its own, with a stack of a chosen size, while
// the calling thread only waits: the stack a sort recurses on is then what
// the caller asked for, not whatever the main thread was given.

#include <pthread.h>

#include <cstddef>

// Unmapped pages below the stack, so that an overflow faults at once.
constexpr std::size_t stack_guard_bytes = 64 * 1024;

namespace own_stack_detail {

template <class Body>
void* call_body(void* body) {
    (*static_cast<Body*>(body))();
    return nullptr;
}

} // namespace own_stack_detail

// Runs body() on a new thread with stack_bytes of stack and the guard, and
// waits for it. Returns 0, or the error that kept the thread from starting.
template <class Body>
int run_on_own_stack(std::size_t stack_bytes, Body& body) {
    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error != 0) return error;
    error = pthread_attr_setstacksize(&attr, stack_bytes);
    if (error == 0) error = pthread_attr_setguardsize(&attr, stack_guard_bytes);
    pthread_t thread;
    if (error == 0) {
        error = pthread_create(&thread, &attr, own_stack_detail::call_body<Body>, &body);
    }
    pthread_attr_destroy(&attr);
    if (error == 0) pthread_join(thread, nullptr);
    return error;
}

#endif

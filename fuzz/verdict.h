// How a fuzz target treats an exception that leaves the code under test.
//
// A refusal the code means to give (vdl::Error with its code, a table error
// of vdl's reading code) is an answer like any other. An out-of-range
// index, a bad length or an allocation that cannot be had is a fault of
// the code: it aborts, so the fuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

namespace vdl::fuzz {

template <typename Body>
void guarded(Body&& body) {
    try {
        body();
    } catch (const std::logic_error& e) {
        std::fprintf(stderr, "fault: %s\n", e.what());
        std::abort();
    } catch (const std::bad_alloc& e) {
        std::fprintf(stderr, "fault: allocation failed: %s\n", e.what());
        std::abort();
    } catch (const std::exception&) {
        // A refusal: the input was damaged and the code said so.
    }
}

}  // namespace vdl::fuzz

#pragma once
// The local provider moves what it deletes to the Trash, whose folder the desktop library looks
// up once per process: every test that deletes through it shares one temporary home that stays
// in place for the whole run.

#include "testsupport/TestSupport.hpp"

namespace vael::test {

inline const TestHome& trashHome() {
    static const TestHome home;
    return home;
}

}  // namespace vael::test

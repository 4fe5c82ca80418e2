// Network namespaces (and the links in them) that a test program keeps from
// before its first test to after its last, however often it repeats its
// tests: the network library starts its interface listener once per
// process, in the namespace of the thread that first binds an interface
// event, and it stays there.  Servers, libraries and checks are still set
// up per test.  `Set` is the program's own set of namespaces, made by its
// default constructor and removed by its destructor:
//   const auto* const kSet = testing::AddGlobalTestEnvironment(new vyk::test::ProgramWide<Set>);
//   ... vyk::test::ProgramWide<Set>::get()
#pragma once

#include <gtest/gtest.h>

#include <memory>

namespace vyk::test {

template <class Set>
class ProgramWide : public testing::Environment {
 public:
  // Null before the program's first test and after its last.
  static Set* get() { return set_.get(); }

  void SetUp() override {
    if (set_ == nullptr) set_ = std::make_unique<Set>();
  }
  void TearDown() override { set_.reset(); }

 private:
  static inline std::unique_ptr<Set> set_;
};

}  // namespace vyk::test

// The exception display seam without widgets: what Dispatch shows for each kind of thrown
// object, and that an installed display replaces the previous one until it is restored.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/exception.h"

namespace {

// Collects in shown whatever the display is given. TearDown puts the previous display back,
// because the installed one holds a pointer to this fixture and must not stay in use after it.
class ExceptionDisplaySeam : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetExceptionDisplay([this](const AnsiString& m) { shown.push_back(m); });
  }
  void TearDown() override { SetExceptionDisplay(std::move(previous_)); }

  std::vector<std::string> shown;

 private:
  ExceptionDisplay previous_;
};

// A thrown int carries no message, so it is shown as an empty text. The last Dispatch shows that
// work still runs after three failures.
TEST_F(ExceptionDisplaySeam, DispatchShowsEachKindOfThrownObjectAndGoesOn) {
  Dispatch([] { throw EConvertError("'x' is not a valid integer value"); });
  Dispatch([] { throw std::runtime_error("plain"); });
  Dispatch([] { throw 42; });
  bool ran = false;
  Dispatch([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(shown, (std::vector<std::string>{"'x' is not a valid integer value", "plain", ""}));
}

TEST_F(ExceptionDisplaySeam, InstallingReturnsThePreviousDisplay) {
  std::vector<std::string> other;
  // mine is the fixture's own display, handed back by the second installation. It is reinstalled
  // before the test ends because the new one refers to the local other.
  ExceptionDisplay mine = SetExceptionDisplay([&](const AnsiString& m) { other.push_back(m); });
  Dispatch([] { throw Exception("to the other"); });
  SetExceptionDisplay(std::move(mine));
  Dispatch([] { throw Exception("back to mine"); });
  EXPECT_EQ(other, std::vector<std::string>{"to the other"});
  EXPECT_EQ(shown, std::vector<std::string>{"back to mine"});
}

// Dispatch has to contain two exceptions here: the one from the work and the one thrown while
// showing it.
TEST_F(ExceptionDisplaySeam, ADisplayThatThrowsDoesNotEscapeDispatch) {
  SetExceptionDisplay([](const AnsiString&) { throw std::runtime_error("display broke"); });
  EXPECT_NO_THROW(Dispatch([] { throw Exception("lost"); }));
}

}  // namespace

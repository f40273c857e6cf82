#pragma once
// Stands in for polkit on a private system bus: serves org.freedesktop.PolicyKit1 at
// /org/freedesktop/PolicyKit1/Authority, records each CheckAuthorization and answers it as
// scripted; CancelCheckAuthorization ends a call left waiting.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qx::testing {

class SdBusThread;

class FakePolkit {
 public:
  enum class Answer { authorized, notAuthorized, challenge, cancelled, failed, never };
  struct Call {
    std::string subjectKind;
    std::string subjectName;
    std::string action;
    std::uint32_t flags = 0;
    std::string cancellationID;
    std::string sender;
  };

  FakePolkit(const std::string& busAddress, Answer answer);
  ~FakePolkit();
  void setAnswer(Answer answer);
  std::vector<Call> calls() const;
  std::vector<std::string> cancelled() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<SdBusThread> bus_;
};

}  // namespace qx::testing

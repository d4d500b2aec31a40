#include "erasure/runs/CEraseRun.h"

#include "erasure/runs/CHistoryDataBase.h"
#include "erasure/runs/EraseMethods.h"
#include "erasure/runs/EraseResult.h"
#include "libs/runlog/RunLog.h"
#include "platform/VolumeLocation.h"

CEraseRun::CEraseRun(int mode) : m_mode(mode) {}

CEraseRun::~CEraseRun() {
  Join();
}

void CEraseRun::SetPasses(int passes) {
  m_passes = ErasePassesOf(passes);
}

bool CEraseRun::Verifies() const {
  return ErasureMethodVerifies(m_passes);
}

void CEraseRun::Run() {
  m_finished.store(false);
  m_message.clear();
  m_reason.clear();
  m_refused = false;
  m_result = Execute();
  m_claim.Release();
  LogInfo("%s: ended with %d%s%s", LogName().c_str(), m_result, m_message.empty() ? "" : ": ", m_message.c_str());
  m_time = CHistoryDataBase::NowText();
  m_history = RunHistory();
  m_history.path = m_historyPath;
  if (!m_historyPath.empty()) {
    m_rows = HistoryRows();
    m_history.status = CHistoryDataBase(m_historyPath).InsertBatch(m_rows, m_passes, m_time.c_str());
    if (!m_history.Recorded()) LogError("%s: %s", LogName().c_str(), RunHistoryText(m_history).c_str());
  }
  m_finished.store(true);
  if (m_observer) m_observer->Done(m_result, m_result == EraseCancelledResult(m_mode));
}

bool CEraseRun::RecordInNewHistory() {
  if (m_history.Recorded() || m_history.status.state != HistoryState::kDamaged) return m_history.Recorded();
  const CHistoryDataBase history(m_history.path);
  std::string keptAs, why;
  if (!history.SetDamagedAside(&keptAs, &why)) {
    m_history.asideFailure = why;
    return false;
  }
  m_history.keptAs = keptAs;
  m_history.asideFailure.clear();
  m_history.status = history.InsertBatch(m_rows, m_passes, m_time.c_str());
  if (m_history.Recorded())
    LogInfo("%s: %s", LogName().c_str(), RunHistoryText(m_history).c_str());
  else
    LogError("%s: %s", LogName().c_str(), RunHistoryText(m_history).c_str());
  return m_history.Recorded();
}

void CEraseRun::Start() {
  Join();
  m_finished.store(false);
  m_thread = std::thread([this] { Run(); });
}

void CEraseRun::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void CEraseRun::CancelAndJoin() {
  if (m_thread.joinable() && !m_finished.load()) Cancel();
  Join();
}

bool CEraseRun::ClaimVolume(const platform::VolumeExpectation& expect, const std::string& what, int held,
                            int refused, int* result) {
  std::string why;
  switch (m_claim.Take(expect, what, &why)) {
    case VolumeRunClaim::Outcome::kTaken:
      return true;
    case VolumeRunClaim::Outcome::kHeld:
      *result = Refuse(held, "another wipe of this volume is running: " + why);
      return false;
    case VolumeRunClaim::Outcome::kRefused:
      break;
  }
  *result = Refuse(refused, "no claim on the volume can be taken: " + why);
  return false;
}

int CEraseRun::Fail(int result, const std::string& said, const std::string& why) {
  Fail(result, why.empty() ? said : said + ": " + why);
  m_reason = why;
  return result;
}

int CEraseRun::Refuse(int result, const std::string& why) {
  m_refused = true;
  return Fail(result, why);
}

int CEraseRun::Refuse(int result, const std::string& said, const std::string& why) {
  m_refused = true;
  return Fail(result, said, why);
}

int CEraseRun::Fail(int result, const std::string& why) {
  m_message = why;
  m_reason = why;
  if (result == EraseCancelledResult(m_mode))
    LogInfo("%s: cancelled", LogName().c_str());
  else
    LogError("%s: %s", LogName().c_str(), why.c_str());
  return result;
}

std::string CEraseRun::VolumeHistoryName(char letter) const {
  std::string name(1, letter);
  platform::VolumeLocation where;
  std::string node;
  if (platform::ResolveDriveLetter(letter, &where))
    node = !where.devicePath.empty() ? where.devicePath
                                     : where.imagePath + " at byte " + std::to_string(where.byteOffset);
  if (node.empty() && m_volumeLabel.empty()) return name;
  name += " (";
  name += node;
  if (!node.empty() && !m_volumeLabel.empty()) name += ", ";
  name += m_volumeLabel;
  return name + ")";
}

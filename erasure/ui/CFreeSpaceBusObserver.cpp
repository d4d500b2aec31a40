#include "erasure/ui/CFreeSpaceBusObserver.h"

#include "include/MsgDefine.h"

void CFreeSpaceBusObserver::Started() {
  ProgressMsgData msg;
  msg.value = 1;
  SendBusMsg(MSG_WIPE_FREESPACE_START, msg);
  if (m_next) m_next->Started();
}

void CFreeSpaceBusObserver::Progress(int pass, uint64_t bytes, uint64_t ofBytes, bool verifying) {
  m_written.store(bytes);
  m_free.store(ofBytes);
  ProgressMsgData msg;
  msg.value = pass;
  msg.extra1 = verifying ? 1 : 0;
  msg.extra2 = pass;
  SendBusMsg(MSG_WIPE_FREESPACE_PROGRESS, msg);
  if (m_next) m_next->Progress(pass, bytes, ofBytes, verifying);
}

void CFreeSpaceBusObserver::Done(int result, bool cancelled) {
  ProgressMsgData msg;
  msg.value = 100;
  msg.code = result;
  msg.flag = cancelled ? 1 : 0;
  SendBusMsg(MSG_WIPE_FREESPACE_DONE, msg);
  if (m_next) m_next->Done(result, cancelled);
}

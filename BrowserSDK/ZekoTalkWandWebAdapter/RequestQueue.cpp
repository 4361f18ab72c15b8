/*
 * Carries heap JSON values and wake-ups from producer threads to one consumer as small byte
 * records in a pipe. Producers encode a record and write it in one call; the consumer reads the
 * length byte first, then that many bytes, and decodes them. Only the value's address travels, so
 * ownership moves with the record and both ends must be in the same process. CreateQueue must
 * succeed before anything is queued or taken.
 */
#include "ZekoTalkWandWebAdapter/RequestQueue.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "runtime/LastError.h"

namespace adapter {

RequestQueue::~RequestQueue() {
  if (!pipe_.Exists()) {
    return;
  }
  // Nothing writes any more; take what is left without blocking and free it.
  ::fcntl(pipe_.ReadEnd(), F_SETFL, ::fcntl(pipe_.ReadEnd(), F_GETFL) | O_NONBLOCK);
  std::uint8_t length = 0;
  while (::read(pipe_.ReadEnd(), &length, 1) == 1) {
    // A one-byte length is at most 255, so this buffer fits any record.
    std::uint8_t bytes[256];
    if (runtime::ReadFully(pipe_.ReadEnd(), bytes, length) != length) {
      break;
    }
    // The returned record is dropped at once, and its unique_ptr deletes the value it carried.
    DecodeRecord(bytes, length);
  }
}

bool RequestQueue::CreateQueue() {
  TRACE_SCOPE("CreateQueue");
  return pipe_.Create();
}

std::array<std::uint8_t, RequestQueue::kDataRecordSize> RequestQueue::EncodeDataRecord(std::uint8_t kind,
                                                                                       Json::Value* value) {
  std::array<std::uint8_t, kDataRecordSize> bytes{};
  // The stored length leaves out the length byte itself: with 8-byte pointers a record has 14
  // bytes and this byte holds 13.
  bytes[0] = static_cast<std::uint8_t>(kDataRecordSize - 1);
  bytes[1] = kind;
  const std::uint16_t dataType = kJsonDataType;
  std::memcpy(&bytes[2], &dataType, sizeof dataType);
  std::memcpy(&bytes[kHeaderSize], &value, sizeof value);  // NOLINT(bugprone-sizeof-expression): the address travels
  return bytes;
}

std::optional<RequestQueue::Record> RequestQueue::DecodeRecord(const std::uint8_t* bytes, std::size_t length) {
  // bytes start after the length byte.
  if (length < kHeaderSize - 1) {
    return std::nullopt;
  }
  Record record;
  record.kind = bytes[0];
  std::memcpy(&record.dataType, &bytes[1], sizeof record.dataType);
  // The kind is checked as well as the length, so the bytes of a wake-up or unknown record are
  // never taken for an address.
  if (length >= kDataRecordSize - 1 && (record.kind == RequestToHandle || record.kind == MessageToWrite)) {
    Json::Value* value = nullptr;
    std::memcpy(&value, &bytes[kHeaderSize - 1], sizeof value);  // NOLINT(bugprone-sizeof-expression)
    record.jsonvalue.reset(value);
  }
  return record;
}

bool RequestQueue::WriteRecord(const std::uint8_t* bytes, std::size_t size) {
  TRACE_SCOPE("QueueUnprocessedData");
  // A record is far below the pipe's atomic write size: one write puts it in whole or not at all.
  ssize_t written = -1;
  do {
    written = ::write(pipe_.WriteEnd(), bytes, size);
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(size)) {
    // A short write sets no errno, so the thread's last error is logged as it stands.
    const std::uint32_t error = written < 0 ? runtime::SetLastErrorFromErrno() : runtime::GetLastError();
    TRACE_ERROR(static_cast<std::int32_t>(error), "Failed to queue requested data");
    return false;
  }
  return true;
}

bool RequestQueue::QueueUnprocessedData(std::uint8_t kind, std::unique_ptr<Json::Value> value) {
  const auto bytes = EncodeDataRecord(kind, value.get());
  if (!WriteRecord(bytes.data(), bytes.size())) {
    return false;
  }
  // Released only after the write succeeded; until then a failure still frees the value. The
  // consumer may already have deleted it here, so the pointer must not be used.
  [[maybe_unused]] Json::Value* handedOver = value.release();  // the consumer owns it now
  return true;
}

bool RequestQueue::QueueWakeUp() {
  const std::uint8_t bytes[kWakeUpRecordSize] = {static_cast<std::uint8_t>(kWakeUpRecordSize - 1), WakeUp, 0, 0, 0, 0};
  return WriteRecord(bytes, sizeof bytes);
}

std::optional<RequestQueue::Record> RequestQueue::DequeueData() {
  TRACE_SCOPE("DequeueData");
  std::uint8_t length = 0;
  if (runtime::ReadFully(pipe_.ReadEnd(), &length, 1) != 1) {
    return std::nullopt;
  }
  std::uint8_t bytes[1024];
  if (runtime::ReadFully(pipe_.ReadEnd(), bytes, length) != length) {
    return std::nullopt;
  }
  return DecodeRecord(bytes, length);
}

}  // namespace adapter

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <json/value.h>

#include "runtime/AnonymousPipe.h"

namespace adapter {

// First-in first-out queue of records over an anonymous pipe: many producers, one consumer.
// A data record passes the ownership of a heap JSON value to the consumer.
class RequestQueue {
 public:
  enum RecordKind : std::uint8_t {
    RequestToHandle = 1,
    MessageToWrite = 2,
    WakeUp = 3,
  };
  static constexpr std::uint16_t kJsonDataType = 10;
  // length, kind, dataType (2), unused (2), then the value's address.
  static constexpr std::size_t kHeaderSize = 6;
  static constexpr std::size_t kDataRecordSize = kHeaderSize + sizeof(Json::Value*);
  static constexpr std::size_t kWakeUpRecordSize = kHeaderSize;

  struct Record {
    std::uint8_t kind = 0;
    std::uint16_t dataType = 0;
    // Owned by whoever holds the record; null for the wake-up record.
    std::unique_ptr<Json::Value> jsonvalue;
  };

  RequestQueue() = default;
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;
  // Frees the values of records nobody took.
  ~RequestQueue();

  bool CreateQueue();
  bool Exists() const noexcept { return pipe_.Exists(); }

  // One write per record, so that records of different producers never interleave. On failure
  // the value is freed here and the error line written.
  bool QueueUnprocessedData(std::uint8_t kind, std::unique_ptr<Json::Value> value);
  bool QueueWakeUp();
  // Blocks for the next record; nullopt when a read failed or a record came incomplete.
  std::optional<Record> DequeueData();

  // Record bytes as they travel through the pipe.
  static std::array<std::uint8_t, kDataRecordSize> EncodeDataRecord(std::uint8_t kind, Json::Value* value);
  static std::optional<Record> DecodeRecord(const std::uint8_t* bytes, std::size_t length);

 private:
  bool WriteRecord(const std::uint8_t* bytes, std::size_t size);
  runtime::AnonymousPipe pipe_;
};

}  // namespace adapter

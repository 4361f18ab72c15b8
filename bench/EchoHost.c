/* The least a native messaging host can do, for the start-up benchmark: read one frame (a 4-byte
 * length in the machine's byte order, then the body), write back one fixed reply frame the size of
 * the adapter's registration reply, and end at the end of its input. */
#include <stdint.h>
#include <sys/uio.h>
#include <unistd.h>

static const char kReply[] =
    "{\n"
    "   \"adapterVersion\" : {\n"
    "      \"build\" : 3,\n"
    "      \"major\" : 1,\n"
    "      \"minor\" : 0,\n"
    "      \"patch\" : 0\n"
    "   },\n"
    "   \"errorCode\" : 0,\n"
    "   \"senderId\" : 1,\n"
    "   \"type\" : 22134\n"
    "}\n";

/* Exactly size bytes; 0 at the end of input or on an error. */
static int ReadAll(void* buffer, size_t size) {
  char* at = buffer;
  while (size > 0) {
    const ssize_t got = read(STDIN_FILENO, at, size);
    if (got <= 0) {
      return 0;
    }
    at += got;
    size -= (size_t)got;
  }
  return 1;
}

int main(void) {
  uint32_t length = 0;
  char body[1024];
  if (!ReadAll(&length, sizeof length)) {
    return 0;
  }
  /* The body is not looked at; a longer one is read and dropped piece by piece. */
  while (length > 0) {
    const size_t piece = length < sizeof body ? length : sizeof body;
    if (!ReadAll(body, piece)) {
      return 1;
    }
    length -= (uint32_t)piece;
  }

  /* One write, as a host writes a frame; a frame this small goes into the pipe whole. */
  uint32_t replyLength = (uint32_t)(sizeof kReply - 1);
  struct iovec frame[2] = {{&replyLength, sizeof replyLength}, {(void*)kReply, sizeof kReply - 1}};
  if (writev(STDOUT_FILENO, frame, 2) != (ssize_t)(sizeof replyLength + sizeof kReply - 1)) {
    return 1;
  }

  while (read(STDIN_FILENO, body, sizeof body) > 0) {
  }
  return 0;
}

/* Run once by configure (cmake/PackageKeys.cmake) to make the build tree's development key pair:
 * argv[1] receives the public key, argv[2] the secret key, each as hex digits and a line end, in
 * the key file format of platform/package. Neither file may exist yet; the secret file is made
 * with mode 0600. Prints nothing, so that no key reaches a log. */
#include <fcntl.h>
#include <sodium.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int WriteHexFile(const char* path, const unsigned char* bytes, size_t size, mode_t mode) {
  char text[2 * crypto_sign_SECRETKEYBYTES + 2];
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return 0;
  }
  sodium_bin2hex(text, sizeof text, bytes, size);
  const size_t length = strlen(text);
  text[length] = '\n';
  const int ok = fchmod(fd, mode) == 0 && write(fd, text, length + 1) == (ssize_t)(length + 1) && fsync(fd) == 0;
  sodium_memzero(text, sizeof text);
  close(fd);
  if (!ok) {
    unlink(path);
  }
  return ok;
}

int main(int argc, char** argv) {
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  if (argc != 3 || sodium_init() < 0 || crypto_sign_keypair(publicKey, secretKey) != 0) {
    return 1;
  }
  const int ok = WriteHexFile(argv[2], secretKey, sizeof secretKey, 0600) &&
                 WriteHexFile(argv[1], publicKey, sizeof publicKey, 0644);
  sodium_memzero(secretKey, sizeof secretKey);
  if (!ok) {
    unlink(argv[2]);
    return 1;
  }
  return 0;
}

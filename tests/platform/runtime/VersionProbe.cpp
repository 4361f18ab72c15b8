// A program that does nothing: the tests only read the version record stamped into it.
int main() {
  return 0;
}

// Nothing to run: the layer checks only link a layer's whole library with the
// layers below it.
int main() {
  return 0;
}

// The main of a layer's link probe: the layer is linked whole beside only
// the layers below it, so a call from it into a layer above is an undefined
// symbol and the build fails. The probe is never run.
int main() { return 0; }

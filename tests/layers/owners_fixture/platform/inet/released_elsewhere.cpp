// A folder left out of the check by name is not read.
void Fixture() { delete handle; }

// Shared by the GUI tests.

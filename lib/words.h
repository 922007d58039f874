// The built-in family of the classes Word and Class (Class:Read and Class:Write are with the class files).
#pragma once

// Enters the family's rows into the built-in table.
void InstallWordBuiltins();

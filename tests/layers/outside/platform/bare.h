// A header with no namespace at all.
#pragma once

int Bare();

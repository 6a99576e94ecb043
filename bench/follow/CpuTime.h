// The process's CPU time (user and system) so far, in seconds, for the follow benchmark.
#pragma once

double ProcessCpuSeconds();

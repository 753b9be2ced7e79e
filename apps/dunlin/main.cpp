// dunlin - the workstation client of paged: the command line of page,
// carried over the pipe opened as a file (open, write, read, close).
#include "apps/page/page_client.h"

int main(int argc, char **argv) {
  const ClientProgram program = {
      "Command line client. Version 1.2 Rev. 1 - Used with paged.exe\n",
      "dunlin [-nadils args] [@filename.txt] id Message\n",
      3100,
      ClientTransport::kFileLike,
  };
  return RunPageClient(program, argc, argv);
}

// page - the command-line client of paged: sends one page request over
// \PIPE\PAGED (or a LAN server's pipe with -c) and prints the reply.
#include "apps/page/page_client.h"

int main(int argc, char **argv) {
  const ClientProgram program = {
      "Command line client. Version 1.3 Rev. 1 - Used with paged.exe\n",
      "page [-nadils args] [@filename.txt] id Message\n",
      3000,
      ClientTransport::kTransaction,
  };
  return RunPageClient(program, argc, argv);
}

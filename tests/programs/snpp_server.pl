#!/usr/bin/perl
# A standard SNPP server for merlin's tests: Debian's Net::SNPP::Server
# (package libnet-snpp-perl) serving one client on 127.0.0.1:PORT.
# Writes READY once it listens, and one line "pager-id|message" per page
# to PAGES.  Usage: snpp_server.pl PORT READY PAGES
use strict;
use warnings;
use Net::SNPP::Server;

my ($port, $ready, $pages) = @ARGV;
my $server = Net::SNPP::Server->new(Port => $port);
$server->callback('write_log', sub { });
$server->callback('process_page', sub {
    my ($pager, $page) = @_;
    open(my $out, '>>', $pages) or return 0;
    print $out "$pager->[0]|$page->{mess}\n";
    close($out);
    return 1;
});
open(my $flag, '>', $ready) or die "cannot write $ready: $!";
close($flag);
my $client = $server->client();
$server->handle_client($client);

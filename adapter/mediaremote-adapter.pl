#!/usr/bin/perl
# Runs the now-playing adapter: loads libMediaRemoteAdapter through the link
# MediaRemoteAdapter in the framework folder given first, and hands it the command and
# its options. Exits with the library's status, or 1 when it cannot be loaded.
use strict;
use warnings;
use FFI::Platypus 1.00;

my ($framework, @command) = @ARGV;
if (!defined $framework) {
    print STDERR "usage: mediaremote-adapter.pl FRAMEWORK COMMAND [OPTIONS]\n";
    exit 1;
}

my $library = "$framework/MediaRemoteAdapter";
my $reason = '';
my $run = eval {
    local $SIG{__WARN__} = sub { $reason = $_[0] };
    my $ffi = FFI::Platypus->new(api => 1, lib => [$library]);
    $ffi->function(tunelark_adapter_run => ['int', 'string[]'] => 'int');
};
if (!$run) {
    $reason = $@ if $reason eq '';
    $reason =~ s/^warning: //;
    $reason =~ s/ at \S+ line \d+.*//s;
    $reason =~ s/\s+/ /g;
    $reason =~ s/^\s+|\s+$//g;
    print STDERR "cannot load the adapter library $library" . ($reason eq '' ? '' : " ($reason)") . "\n";
    exit 1;
}
$| = 1;
exit $run->call(scalar @command, \@command);

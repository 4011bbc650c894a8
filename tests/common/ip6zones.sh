# shellcheck shell=bash
# Sourced by the IPv6 walker's BIND test and by bench/ip6: the zones of
# 2001:db8::/32 that both serve, and the names in them.  Two /48s with
# names (a host with two PTRs among them), a /56 delegated to a zone of the
# same server, a sub-zone whose file fails to load (SERVFAIL), one delegated
# to a server that is not there (a referral), an empty /48 and one that does
# not exist.
# shellcheck disable=SC2034 # the names and zone names are read by the scripts that source this

# rev ADDRESS: the ip6.arpa name of an address written in full (32 nibbles, colon form)
rev() {
	local n=${1//:/} name='' i
	for ((i = 0; i < ${#n}; i++)); do name=${n:i:1}.$name; done
	printf '%sip6.arpa.' "$name"
}

# zone FILE ORIGIN [LINE...]: a zone file of its SOA, its NS and the LINEs
zone() {
	local file=$1 origin=$2
	shift 2
	{
		# shellcheck disable=SC2016 # the zone file's own words
		printf '$ORIGIN %s\n$TTL 300\n@ SOA ns.example. hostmaster.example. 1 3600 600 86400 300\n@ NS ns.example.\n' "$origin"
		printf '%s\n' "$@"
	} >"$file"
}

# The names, address in full and name, as the result files hold them.
names10='2001:0db8:0010:0000:0000:0000:0000:0001	a.example.
2001:0db8:0010:0000:0000:0000:0000:0001	b.example.
2001:0db8:0010:0000:0000:0000:0000:0002	c.example.
2001:0db8:0010:0001:0002:0003:0004:0005	d.example.
2001:0db8:0010:5400:0000:0000:0000:0001	before-servfail.example.
2001:0db8:0010:5600:0000:0000:0000:0001	after-servfail.example.
2001:0db8:0010:6700:0000:0000:0000:0001	after-referral.example.
2001:0db8:0010:abcd:0000:0000:0000:00ef	Mixed.Case.example.
2001:0db8:0010:ffff:ffff:ffff:ffff:ffff	last.example.'
names56='2001:0db8:0010:4201:0000:0000:0000:0001	in56-a.example.
2001:0db8:0010:42ff:0000:0000:0000:0009	in56-b.example.'
names20=$(for i in $(seq 1 40); do
	printf '2001:0db8:0020:%04x:0000:0000:0000:%04x\thost%d.example.\n' $((i % 7)) $((i * 37)) "$i"
done | LC_ALL=C sort)
names20="2001:0db8:0020:0000:0000:0000:0000:0000	zero.example.
$names20"

# the zones' origins: the /32, and the /48 of the first names
z32=8.b.d.0.1.0.0.2.ip6.arpa.
z10=0.1.0.0.$z32

# records NAMES: the PTR records of NAMES, owners in full
records() {
	local address name
	while IFS=$'\t' read -r address name; do
		printf '%s PTR %s\n' "$(rev "$address")" "$name"
	done <<<"$1"
}

# ip6zones DIR: the zone files in DIR, and DIR/named.zones, the zone
# statements that name them for a named.conf to include
ip6zones() {
	local dir=$1 z
	# the /32: the names of 2001:db8:20::/48 itself, and the /48s it delegates to zones of this server
	zone "$dir/z32" "$z32" "$(records "$names20")" "0.1.0.0 NS ns.example." "0.3.0.0 NS ns.example."
	zone "$dir/z10" "$z10" "$(records "$names10")" "2.4 NS ns.example." "5.5 NS ns.example." "6.6 NS ns.nowhere.example."
	zone "$dir/z56" "2.4.$z10" "$(records "$names56")"
	zone "$dir/z30" "0.3.0.0.$z32"
	# a zone file that does not load: its zone answers SERVFAIL
	echo 'this is no zone file' >"$dir/z55"
	for z in "z32 $z32" "z10 $z10" "z56 2.4.$z10" "z30 0.3.0.0.$z32" "z55 5.5.$z10"; do
		printf 'zone "%s" { type primary; file "%s"; };\n' "${z#* }" "$dir/${z%% *}"
	done >"$dir/named.zones"
}

# plainwalk: the queries of a plain nibble walk of the list 2001:db8:10::/48
# 2001:db8:20::/48 2001:db8:30::/48 2001:db8:40::/48 2001:db8:10:4200::/56,
# which asks the 16 children of every node that is there, from the
# prefix's own down to 31 nibbles: the nodes above the names and above the
# two failed sub-zones, and the empty /48's own.
plainwalk() {
	local nodes
	nodes=$(
		{
			printf '%s\n' "$names10" "$names56" "2001:0db8:0010:5500:0000:0000:0000:0000" "2001:0db8:0010:6600:0000:0000:0000:0000" |
				awk -F'\t' '{ a = $1; gsub(":", "", a); for (d = 12; d <= 31; d++) if ($1 !~ /^2001:0db8:0010:(55|66)/ || d < 14) print substr(a, 1, d) }'
			printf '%s\n' "$names20" | awk -F'\t' '{ a = $1; gsub(":", "", a); for (d = 12; d <= 31; d++) print substr(a, 1, d) }'
			printf '%s\n' "$names56" | awk -F'\t' '{ a = $1; gsub(":", "", a); for (d = 14; d <= 31; d++) print "56 " substr(a, 1, d) }'
			echo 20010db80030
		} | sort -u | wc -l
	)
	echo $((nodes * 16))
}

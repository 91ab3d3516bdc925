#!/bin/sh
# Rebuilds corpus/ from the server messages below and from ../syncml/corpus_xml/:
# one control byte (version, package state, server type), then the WBXML of xml2wbxml.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
hdr='<SyncHdr><VerDTD>1.2</VerDTD><VerProto>SyncML/1.2</VerProto><SessionID>1</SessionID><MsgID>2</MsgID><Target><LocURI>IMEI:350000000000001</LocURI></Target><Source><LocURI>http://server/sync</LocURI></Source><RespURI>http://server/sync?s=1</RespURI></SyncHdr>'
doc() { printf '<?xml version="1.0"?>\n<!DOCTYPE SyncML PUBLIC "-//SYNCML//DTD SyncML 1.2//EN" "x">\n<SyncML>%s<SyncBody>%s<Final/></SyncBody></SyncML>\n' "$hdr" "$1"; }
st='<Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><Data>200</Data></Status>'
doc "$st<Alert><CmdID>2</CmdID><Data>201</Data><Item><Target><LocURI>./Phonebook</LocURI></Target><Source><LocURI>card</LocURI></Source><Meta><Anchor xmlns=\"syncml:metinf\"><Last>1</Last><Next>2</Next></Anchor></Meta></Item></Alert><Alert><CmdID>3</CmdID><Data>206</Data><Item><Target><LocURI>./Note</LocURI></Target><Source><LocURI>note</LocURI></Source></Item></Alert>" > $tmp/alert.xml
doc "$st<Status><CmdID>2</CmdID><MsgRef>1</MsgRef><CmdRef>5</CmdRef><Cmd>Add</Cmd><Data>420</Data></Status><Sync><CmdID>3</CmdID><Target><LocURI>./Phonebook</LocURI></Target><Source><LocURI>card</LocURI></Source><NumberOfChanges>3</NumberOfChanges><Add><CmdID>4</CmdID><Meta><Type xmlns=\"syncml:metinf\">text/x-vcard</Type></Meta><Item><Source><LocURI>s1</LocURI></Source><Data>BEGIN:VCARD
N:A
END:VCARD</Data></Item></Add><Replace><CmdID>5</CmdID><Item><Target><LocURI>1</LocURI></Target><Data>BEGIN:VCARD
N:B
END:VCARD</Data></Item></Replace><Delete><CmdID>6</CmdID><Item><Target><LocURI>2</LocURI></Target></Item></Delete></Sync>" > $tmp/sync.xml
doc "<Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><Chal><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-md5</Type><Format xmlns=\"syncml:metinf\">b64</Format><NextNonce xmlns=\"syncml:metinf\">Tm9uY2Ux</NextNonce></Meta></Chal><Data>401</Data></Status>" > $tmp/chal.xml
doc "$st<Get><CmdID>2</CmdID><Item><Target><LocURI>./devinf12</LocURI></Target></Item></Get>" > $tmp/get.xml
doc "$st<Sync><CmdID>3</CmdID><Target><LocURI>./Phonebook</LocURI></Target><Source><LocURI>card</LocURI></Source><Add><CmdID>4</CmdID><Meta><Type xmlns=\"syncml:metinf\">text/x-vcard</Type><Size xmlns=\"syncml:metinf\">20</Size></Meta><Item><Source><LocURI>s2</LocURI></Source><Data>0123456789</Data><MoreData/></Item></Add><Add><CmdID>5</CmdID><Item><Source><LocURI>s2</LocURI></Source><Data>0123456789</Data></Item></Add></Sync>" > $tmp/chunks.xml
doc "<Alert><CmdID>1</CmdID><Data>200</Data><Item><Target><LocURI>card</LocURI></Target><Source><LocURI>./Phonebook</LocURI></Source></Item></Alert>" > $tmp/zero.xml
seed() { xml2wbxml -v 1.2 $3 -o $tmp/out.wbxml "$1" >/dev/null; { printf "\\$(printf %o "$2")"; cat $tmp/out.wbxml; } > "corpus/$(basename "$1" .xml)$4"; }
mkdir -p corpus
seed $tmp/alert.xml 1 "" ""
seed $tmp/alert.xml 1 -n _notable
seed $tmp/sync.xml 5 "" ""
seed $tmp/sync.xml 21 "" _type3
seed $tmp/chal.xml 1 "" ""
seed $tmp/get.xml 1 "" ""
seed $tmp/chunks.xml 5 "" ""
seed $tmp/zero.xml 193 "" ""
for x in ../syncml/corpus_xml/*.xml; do seed "$x" 5 "" _codec; done
rm -rf "$tmp"

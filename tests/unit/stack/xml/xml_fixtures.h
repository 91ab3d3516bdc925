// Small documents shared by the split tests and the libxml2 comparison.
#pragma once
#include <string>
#include <vector>

struct XmlFixture {
  const char *what;
  std::string doc;
};

// The static local is built on the first call and, the function being inline, is shared by every
// source file that includes this header. Callers get a reference and must not expect a copy.
inline const std::vector<XmlFixture> &xml_good_fixtures() {
  // A new row has to be well formed for libxml2 too, since its events are compared with the
  // parser's. The split tests cut each document at many offsets, so no statement may outgrow their
  // 256-byte retained area, or the 130 characters that keep a statement from spanning three
  // buffers.
  static const std::vector<XmlFixture> k = {
      {"SOAP request",
       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
       "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
       "<s:Body><u:CancelJob xmlns:u=\"urn:schemas-bluetooth-org:service:Printer:1\">\n"
       "<JobId>5</JobId>\n</u:CancelJob>\n</s:Body>\n</s:Envelope>\n"},
      {"SOAP response with lists",
       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\n<s:Body>"
       "<u:GetPrinterAttributesResponse xmlns:u=\"urn:schemas-bluetooth-org:service:Printer:1\">\n"
       "<PrinterName>Office &amp; Lab</PrinterName>\n<DocumentFormatsSupported>\n"
       "<DocumentFormat>text/plain</DocumentFormat>\n<DocumentFormat>image/jpeg</DocumentFormat>\n"
       "</DocumentFormatsSupported>\n<MediaLoaded>\n<LoadedMediumDetails>\n"
       "<LoadedMediumSize>iso_a4_210x297mm</LoadedMediumSize>\n"
       "<LoadedMediumType>stationery</LoadedMediumType>\n</LoadedMediumDetails>\n</MediaLoaded>\n"
       "<OperationStatus>0x0000</OperationStatus>\n"
       "</u:GetPrinterAttributesResponse>\n</s:Body>\n</s:Envelope>\n"},
      {"comments, CDATA and a PI",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- head -->\n<doc>\n<!-- a comment -->"
       "<p>before<![CDATA[ <raw> & ]]>after</p>\n<?app do this?>\n<q/></doc>\n"},
      {"DOCTYPE with an internal subset",
       "<!DOCTYPE doc [\n<!ELEMENT doc (item*)>\n<!ELEMENT item (#PCDATA)>\n"
       "<!ATTLIST item id CDATA #IMPLIED>\n]>\n<doc><item id=\"1\">one</item><item>two</item></doc>"},
      {"references",
       "<r a=\"&lt;&gt;&amp;&apos;&quot;\" b='&#65;&#x42;'>x &lt; y &amp;&amp; &#x7A;&#122;</r>"},
      {"CR LF",
       "<r>\r\n<line n=\"1\">first\r\nsecond</line>\r\n<line\r\nn=\"2\"/>\r\n</r>\r\n"},
      {"blanks in texts and values",
       "<r><name first=\"Ann Marie\" last = 'de la Cruz'>Ann  Marie\tde la Cruz</name>"
       "<t>  lead and trail  </t></r>"},
  };
  return k;
}

// Each a shape error of one statement.
inline const std::vector<XmlFixture> &xml_bad_fixtures() {
  // Both parsers must refuse each row, so a mismatched end tag such as "<a></b>" does not belong
  // here: libxml2 rejects it, while XML_MulParse accepts it. The rows are fed without a retained
  // area. That matters for the last one, because with an area large enough an unfinished tag is
  // saved for the next buffer and is no failure yet.
  static const std::vector<XmlFixture> k = {
      {"blank after '<'", "<a>< b/></a>"},
      {"end tag without a name", "<a></></a>"},
      {"blank after \"</\"", "<a></ a>"},
      {"end tag not closed by '>'", "<a></a x>"},
      {"'/' not followed by '>'", "<a><b/ ></a>"},
      {"attribute without '='", "<a><b x/></a>"},
      {"attribute without quotes", "<a><b x=1/></a>"},
      {"character after the attributes", "<a><b x='1' ?></a>"},
      {"declaration inside the content", "<a><!ENTITY x 'y'></a>"},
      {"malformed comment opening", "<a><!-x--></a>"},
      {"malformed CDATA opening", "<a><![CDAT[x]]></a>"},
      {"comment without its end", "<a><!-- x </a>"},
      {"PI without its end", "<a><?p x </a>"},
      {"statement cut by the end of the input", "<a><b x='1'"},
  };
  return k;
}

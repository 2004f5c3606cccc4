"""Loaded by moto_server through PYTHONPATH (the test peers put this folder there): moto then
checks each request's Signature Version 4 over the query as S3 itself does.

moto (5.x, under werkzeug 3) recomputes a signature over the URL werkzeug rebuilds, in which
"%2F" and non-ASCII escapes are decoded again, and botocore's signer takes a URL's query as it
stands. A listing under "fs/abc" that S3 signs as "prefix=fs%2Fabc" is thus checked against
"prefix=fs/abc" and refused, botocore's own as well as ours. Here every query name and value is
decoded and encoded afresh (RFC 3986, all but A-Z a-z 0-9 - _ . ~) before moto signs it, which is
what S3 does with what it receives. Keys, signatures and rights are still checked: a request
signed with a deleted or a wrong key is refused as before.

Nothing is changed where moto is not installed or no longer has the method; the peers probe a
listing under a prefix with "/" after their start and fail with a clear text if it is refused.

Second mend: moto serves requests on threads, and a PUT of a key closes the buffer of the key it
replaces while another request on that key may still read it (for its ETag): one of two PUTs of
the same key at once then fails with a 500 ("I/O operation on closed file"). Our object stores do
that when they probe a bucket from two stores at once (both write the same empty probe object).
Requests on keys are therefore served one at a time, which S3 itself needs no help for.
"""

import threading
from urllib.parse import quote, unquote


def _encoded_query(url):
    base, mark, query = url.partition("?")
    if not mark:
        return url
    pairs = []
    for pair in query.split("&"):
        name, equals, value = pair.partition("=")
        pairs.append(quote(unquote(name), safe="-_.~") + equals + quote(unquote(value), safe="-_.~"))
    return base + "?" + "&".join(pairs)


def _install():
    try:
        from moto.iam import access_control
    except ImportError:
        return
    base = getattr(access_control, "IAMRequestBase", None)
    original = getattr(base, "_create_aws_request", None)
    if original is None:
        return

    def create_aws_request(self):
        request = original(self)
        request.url = _encoded_query(request.url)
        return request

    base._create_aws_request = create_aws_request


def _serialize_key_requests():
    try:
        from moto.s3.responses import S3Response
    except ImportError:
        return
    original = getattr(S3Response, "key_response", None)
    if original is None:
        return
    # Re-entrant: a request may be handed on to a second key response within the first.
    lock = threading.RLock()

    def key_response(self, *args, **kwargs):
        with lock:
            return original(self, *args, **kwargs)

    S3Response.key_response = key_response


_install()
_serialize_key_requests()

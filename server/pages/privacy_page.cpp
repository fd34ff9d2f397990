/*
 * Renders the privacy page as one fixed document: a page head with a title and a description, a
 * static body, then the shared page end. Nothing in it depends on the request or on stored
 * results, so every call returns the same text.
 */
#include "server/pages/privacy_page.h"

#include "server/pages/html.h"

std::string renderPrivacyPage() {
    // The title and the preview description go to pageHead. \xC2\xB7 is the UTF-8 middle dot
    // between the page name and the site name.
    std::string h = pageHead("Privacy \xC2\xB7 Tallyforge Benchmark",
                             "What a Tallyforge Benchmark result publishes, what the service keeps, and how to hide "
                             "or delete a result.");
    // The body is a raw string literal, so its quotes and line breaks need no escaping. It
    // describes publication, what is kept, and the hide, show and delete flow that the result
    // page's owner section offers.
    h += R"html(<main class="wrap prose" id="privacy"><h1>Privacy</h1>
<section class="card" aria-labelledby="published"><h2 id="published">What is published</h2>
<p>A result is published the moment its run ends. Anyone can open its page and download its document: the
processor, memory, graphics, system and screen the benchmark found, the operating system, every score and frame
rate, and how the machine behaved while it was measured. Results appear in the lists, the search, the model pages,
the comparisons, the exports and the standings.</p>
<p>The document also carries an identifier of the machine. It is stored, because the document must stay as it was
signed, but no page or answer shows it: the earlier runs of one machine are found through a keyed hash of it,
whose key only the service holds.</p></section>
<section class="card" aria-labelledby="kept"><h2 id="kept">What is kept</h2>
<ul>
<li>The document as sent, when it arrived, and what the service derives from it (its checks, its models, the keyed
hash of the machine).</li>
<li>A hash (SHA-256) of the owner's key: the secret that lets the browser that submitted a result hide or delete it.
The key itself is never stored and never written to a log.</li>
<li>No address with a result. The limit on submissions remembers an address in memory for a minute or two after its
last submission, and forgets it.</li>
<li>Logs: a line per request with its time, method, path (never the query or any cookie), status, duration and the
address it came from. The service's lines go to the system journal, kept as long as its size limits allow; the web
server's access log is rotated daily and kept for 14 days.</li>
</ul></section>
<section class="card" aria-labelledby="remove"><h2 id="remove">Hiding or deleting a result</h2>
<p>When a run ends, the benchmark opens its result in the browser through a one-time address. That address gives
this browser, and no other, a cookie for that one result, and the result's page then shows <strong>Manage this
result</strong> with two buttons: <strong>Hide</strong> takes it out of every list, search, comparison, export and
standing (its address still opens it, saying that it is hidden, and <strong>Show</strong> brings it back), and
<strong>Delete</strong> removes it from the database for good: its address, its document and its checks then only
say that it was deleted.</p>
<p>The one-time address works once. Results stored before results had owners, or opened in another browser, can be
hidden or deleted by the operator of this site, who has a command for it: ask them, naming the result's address.</p>
</section>
<p><a href="/benchmarks">See the recent results</a></p></main>)html";
    // The shared page end is appended after the closing main.
    h += kPageEnd;
    return h;
}

// The data pool: the grammar of the DATAPOOL text, its repeat blocks over a dataset,
// field tags in query text and the queries run through OnNeedSQL.
